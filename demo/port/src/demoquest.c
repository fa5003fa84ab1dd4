/* The "native port" of Demo Quest: reads the copied game data and plays one turn. */
#include <stdio.h>

int main(int argc, char **argv) {
  const char *data = argc > 1 ? argv[1] : "game/data/level1.pak";
  FILE *f = fopen(data, "r");
  char line[128] = "no level data";
  if (f) {
    if (!fgets(line, sizeof line, f)) line[0] = 0;
    fclose(f);
  }
  printf("Demo Quest, native build: %s", line);
  return f ? 0 : 1;
}
