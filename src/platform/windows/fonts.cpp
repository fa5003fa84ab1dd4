// Fallback faces on Windows: DirectWrite's system font fallback (Windows 8.1 and later),
// then the faces every Windows 10 has per script, then any installed face that has the
// character. FreeType then reads the file DirectWrite names.
#include <dwrite_2.h>

#include <filesystem>

#include "platform/fonts.h"
#include "platform/windows/win.h"

namespace vessora::plat {

namespace {

// Finds font files that may draw a given character, likeliest first. fallbackFonts asks
// DirectWrite's own fallback, handing it the character through OneChar, then adds the known files
// found in the Windows font folder, and searches all installed families only if the first step
// gave no file. fileOf turns a DirectWrite font into a path and face index. Com releases each
// interface at the end of its scope, while the factory is made once and kept.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The character to map, as the text DirectWrite's fallback reads.
class OneChar : public IDWriteTextAnalysisSource {
 public:
  explicit OneChar(std::wstring text) : text_(std::move(text)) {}
  virtual ~OneChar() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    // One pointer serves both interfaces, since IUnknown is the base of the other. It is handed
    // out uncounted, because the object's lifetime belongs to the stack.
    if (id == __uuidof(IUnknown) || id == __uuidof(IDWriteTextAnalysisSource)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the caller's stack for the one call.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Gives everything from pos to the end. A position at or past the end is no error: null with
  // length 0 tells DirectWrite that the text is over.
  HRESULT STDMETHODCALLTYPE GetTextAtPosition(UINT32 pos, const WCHAR** text, UINT32* len) override {
    *text = pos < size() ? text_.data() + pos : nullptr;
    *len = pos < size() ? size() - pos : 0;
    return S_OK;
  }
  // Gives the text in front of pos. For a character of two units, pos 1 yields the first unit with
  // length 1, and pos 0 yields nothing.
  HRESULT STDMETHODCALLTYPE GetTextBeforePosition(UINT32 pos, const WCHAR** text, UINT32* len) override {
    *text = pos > 0 && pos <= size() ? text_.data() : nullptr;
    *len = pos > 0 && pos <= size() ? pos : 0;
    return S_OK;
  }
  DWRITE_READING_DIRECTION STDMETHODCALLTYPE GetParagraphReadingDirection() override {
    return DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleName(UINT32 pos, UINT32* len, const WCHAR** name) override {
    *len = pos < size() ? size() - pos : 0;
    *name = L"";  // the user's own
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNumberSubstitution(UINT32 pos, UINT32* len, IDWriteNumberSubstitution** sub) override {
    *len = pos < size() ? size() - pos : 0;
    *sub = nullptr;
    return S_OK;
  }

 private:
  UINT32 size() const { return static_cast<UINT32>(text_.size()); }
  std::wstring text_;
};

// A failed creation is remembered too: the static stays null and is not tried again, so callers
// must test the result. The factory is not released.
IDWriteFactory* factory() {
  static IDWriteFactory* f = [] {
    IUnknown* u = nullptr;
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), &u))) return static_cast<IDWriteFactory*>(nullptr);
    return static_cast<IDWriteFactory*>(u);
  }();
  return f;
}

// The file a font comes from, when it is a local file.
bool fileOf(IDWriteFont* font, FontFile& out) {
  Com<IDWriteFontFace> face;
  if (FAILED(font->CreateFontFace(face.put()))) return false;
  // Room for one file, as a FontFile holds a single path.
  UINT32 n = 1;
  Com<IDWriteFontFile> file;
  if (FAILED(face->GetFiles(&n, file.put())) || !file) return false;
  // The key points into data that belongs to file, so file must stay alive until the path has been
  // read.
  const void* key = nullptr;
  UINT32 keySize = 0;
  Com<IDWriteFontFileLoader> loader;
  Com<IDWriteLocalFontFileLoader> local;
  // Only the loader for local files can turn a key into a path. A font from another loader ends
  // here with false, and out is left alone.
  if (FAILED(file->GetReferenceKey(&key, &keySize)) || FAILED(file->GetLoader(loader.put())) ||
      FAILED(loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader), reinterpret_cast<void**>(local.put()))))
    return false;
  UINT32 len = 0;
  if (FAILED(local->GetFilePathLengthFromKey(key, keySize, &len))) return false;
  // The length leaves out the terminator but the call writes one, hence the extra character, which
  // the resize below drops again.
  std::wstring path(len + 1, L'\0');
  if (FAILED(local->GetFilePathFromKey(key, keySize, path.data(), len + 1))) return false;
  path.resize(len);
  // The index says which face of a collection (.ttc) is meant; the path alone would not.
  out = {win::u8(path), static_cast<int>(face->GetIndex())};
  return true;
}

// Characters from U+10000 up become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
// part 0x3D gives D83D and its low ten bits 0x200 give DE00.
std::wstring utf16(char32_t c) {
  if (c < 0x10000) return std::wstring(1, static_cast<wchar_t>(c));
  c -= 0x10000;
  return {static_cast<wchar_t>(0xD800 + (c >> 10)), static_cast<wchar_t>(0xDC00 + (c & 0x3FF))};
}

}  // namespace

// The result is a list of candidates, not a promise: files from the font folder are added without
// testing for c, so the caller must check each one. It may hold the same file twice, or be empty.
// mono affects only the first step.
std::vector<FontFile> fallbackFonts(char32_t c, bool bold, bool mono) {
  std::vector<FontFile> r;
  IDWriteFactory* f = factory();
  DWRITE_FONT_WEIGHT weight = bold ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL;
  std::wstring text = utf16(c);
  bool mapped = false;
  Com<IDWriteFactory2> f2;
  // An older DirectWrite lacks this interface; the query then fails and the later steps do the
  // work.
  if (f && SUCCEEDED(f->QueryInterface(__uuidof(IDWriteFactory2), reinterpret_cast<void**>(f2.put())))) {
    Com<IDWriteFontFallback> fallback;
    if (SUCCEEDED(f2->GetSystemFontFallback(fallback.put()))) {
      OneChar src(text);
      UINT32 length = 0;
      Com<IDWriteFont> font;
      FLOAT scale = 1;
      FontFile file;
      if (SUCCEEDED(fallback->MapCharacters(&src, 0, static_cast<UINT32>(text.size()), nullptr,
                                            mono ? L"Consolas" : L"Segoe UI", weight, DWRITE_FONT_STYLE_NORMAL,
                                            DWRITE_FONT_STRETCH_NORMAL, &length, font.put(), &scale)) &&
          font && length > 0 && fileOf(font.p, file)) {
        r.push_back(file);
        mapped = true;
      }
    }
  }
  // The faces Windows 10 ships for the scripts beyond Latin, Greek and Cyrillic.
  wchar_t windir[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    static const wchar_t* regular[] = {L"segoeui.ttf",  L"msyh.ttc",    L"YuGothM.ttc", L"meiryo.ttc",  L"msgothic.ttc",
                                       L"malgun.ttf",   L"simsun.ttc",  L"Nirmala.ttf", L"LeelawUI.ttf", L"ebrima.ttf",
                                       L"seguisym.ttf", L"seguiemj.ttf", L"tahoma.ttf", L"arial.ttf"};
    static const wchar_t* heavy[] = {L"segoeuib.ttf", L"msyhbd.ttc", L"YuGothB.ttc", L"meiryob.ttc", L"malgunbd.ttf",
                                     L"NirmalaB.ttf", L"LeelaUIb.ttf", L"ebrimabd.ttf", L"tahomabd.ttf", L"arialbd.ttf"};
    std::filesystem::path fonts = std::filesystem::path(windir) / L"Fonts";
    std::error_code ec;
    // Missing files are skipped, and the error code keeps a failed check from throwing. Index 0
    // takes the first face of a collection.
    auto add = [&](const wchar_t* name) {
      auto p = fonts / name;
      if (std::filesystem::is_regular_file(p, ec)) r.push_back({win::u8(p.wstring()), 0});
    };
    // Bold files go in front, but the regular ones still follow, so a script with no bold file
    // here is still covered.
    if (bold)
      for (auto* name : heavy) add(name);
    for (auto* name : regular) add(name);
  }
  // Last, any installed face that has it (fonts a user or a language pack added).
  Com<IDWriteFontCollection> all;
  // Walking every family is slow, so it happens only when the system fallback named no file. It
  // stops at the first family whose best match for the weight has the character.
  if (!mapped && f && SUCCEEDED(f->GetSystemFontCollection(all.put(), FALSE))) {
    for (UINT32 i = 0, count = all->GetFontFamilyCount(); i < count; i++) {
      Com<IDWriteFontFamily> family;
      Com<IDWriteFont> font;
      BOOL has = FALSE;
      FontFile file;
      if (SUCCEEDED(all->GetFontFamily(i, family.put())) &&
          SUCCEEDED(family->GetFirstMatchingFont(weight, DWRITE_FONT_STRETCH_NORMAL, DWRITE_FONT_STYLE_NORMAL, font.put())) &&
          SUCCEEDED(font->HasCharacter(static_cast<UINT32>(c), &has)) && has && fileOf(font.p, file)) {
        r.push_back(file);
        break;
      }
    }
  }
  return r;
}

}  // namespace vessora::plat
