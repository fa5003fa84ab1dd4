@echo off
rem Setup of the demo port on Windows: copies the game, writes the launcher.
rem usage: Setup.cmd GAME_FOLDER CHOICES
rem Test switches (environment): VESSORA_DEMO_FAIL_AT=n stops at step n;
rem VESSORA_DEMO_SLOW=1 makes every step take several times longer.
setlocal
rem A pause that works wherever cmd does (Wine has no timeout): ping waits a second a try.
set "PAUSE_TRIES=2"
if defined VESSORA_DEMO_SLOW set "PAUSE_TRIES=7"
set "GAME=%~1"
set "CHOICES=%~2"
if not exist .done mkdir .done
echo [1/6] Checking the tools
if "%VESSORA_DEMO_FAIL_AT%"=="1" goto stopped
ping -n %PAUSE_TRIES% 127.0.0.1 >nul
echo [2/6] Copying your copy of Demo Quest into game
if "%VESSORA_DEMO_FAIL_AT%"=="2" goto stopped
rem The game folder may be this build folder's own copy (the original is gone): it is then
rem in place already, and it is the user's only copy, never to be touched.
for %%I in ("%GAME%") do set "GAMEFULL=%%~fI"
if "%GAMEFULL:~-1%"=="\" set "GAMEFULL=%GAMEFULL:~0,-1%"
if exist .done\copy (echo   Already done ^(skipping^).) else if /i "%GAMEFULL%"=="%CD%\game" (echo   The game is already in place.& echo.> .done\copy) else (xcopy /e /i /q /y "%GAME%" game >nul && echo.> .done\copy)
echo [3/6] Reading the level data
if "%VESSORA_DEMO_FAIL_AT%"=="3" goto stopped
ping -n %PAUSE_TRIES% 127.0.0.1 >nul
echo [4/6] Compiling the port
if "%VESSORA_DEMO_FAIL_AT%"=="4" goto stopped
ping -n %PAUSE_TRIES% 127.0.0.1 >nul
echo [5/6] Building the extras you picked
echo   Extras: %CHOICES%
echo %CHOICES%> extras.txt
echo [6/6] Writing the launcher
if "%VESSORA_DEMO_FAIL_AT%"=="6" goto stopped
> "Demo Quest (vessora).cmd" echo @echo off
>> "Demo Quest (vessora).cmd" echo cd /d "%%~dp0"
>> "Demo Quest (vessora).cmd" echo type game\data\level1.pak ^>^> played.txt
>> "Demo Quest (vessora).cmd" echo if not exist saves mkdir saves
>> "Demo Quest (vessora).cmd" echo type game\data\level1.pak ^>^> saves\slot1.sav
echo Done. Press Play.
exit /b 0
:stopped
echo   Something went wrong on purpose.
echo Setup stopped: the demo stopped at step %VESSORA_DEMO_FAIL_AT% on purpose. Unset VESSORA_DEMO_FAIL_AT and build again.
exit /b 1
