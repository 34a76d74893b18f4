// The font list from fontconfig: every scalable face, grouped by family.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "text/font_list.h"

namespace kr::text {
namespace {

// One fontconfig pattern: a single face, with defaults wherever the pattern lacks a value.
struct Face {
  std::string file;
  int index = 0;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
  int width = FC_WIDTH_NORMAL;
  int spacing = -1;  // not given
  bool japanese = false;
  std::vector<std::string> names;  // UTF-8, fontconfig's order
  std::string japanese_name;       // the family name whose language is "ja"
};

// Returns an empty string when the n-th value is missing, which ends ReadFace's family loop.
std::string GetString(FcPattern* p, const char* object, int n) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, n, &s) != FcResultMatch || s == nullptr) return {};
  return reinterpret_cast<const char*>(s);
}

// Only value 0 of the object is read.
int GetInt(FcPattern* p, const char* object, int otherwise) {
  int v = 0;
  return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : otherwise;
}

Face ReadFace(FcPattern* p) {
  Face f;
  f.file = GetString(p, FC_FILE, 0);
  f.index = GetInt(p, FC_INDEX, 0);
  f.weight = GetInt(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
  f.slant = GetInt(p, FC_SLANT, FC_SLANT_ROMAN);
  f.width = GetInt(p, FC_WIDTH, FC_WIDTH_NORMAL);
  f.spacing = GetInt(p, FC_SPACING, -1);
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch && langs != nullptr)
    f.japanese = FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
  // FC_FAMILY and FC_FAMILYLANG share an index, so name n is matched with language n. Only the
  // first name tagged "ja" is kept.
  for (int n = 0;; ++n) {
    std::string name = GetString(p, FC_FAMILY, n);
    if (name.empty()) break;
    if (GetString(p, FC_FAMILYLANG, n) == "ja" && f.japanese_name.empty()) f.japanese_name = name;
    f.names.push_back(std::move(name));
  }
  return f;
}

// How far a face is from the regular upright face of its family.
int RegularDistance(const Face& f) {
  // The 1000 for a slanted face outweighs any weight or width gap, so an upright face is preferred
  // over an italic one.
  return std::abs(f.weight - FC_WEIGHT_REGULAR) + std::abs(f.width - FC_WIDTH_NORMAL) +
         (f.slant != FC_SLANT_ROMAN ? 1000 : 0);
}

bool Better(const Face& a, const Face& b, int (*distance)(const Face&)) {
  const int da = distance(a), db = distance(b);
  if (da != db) return da < db;
  // Ties go to the shorter path, then the path that sorts first, so the choice does not depend on
  // fontconfig's order.
  if (a.file.size() != b.file.size()) return a.file.size() < b.file.size();
  return a.file < b.file;
}

int BoldDistance(const Face& f) {
  return std::abs(f.weight - FC_WEIGHT_BOLD) + std::abs(f.width - FC_WIDTH_NORMAL) +
         (f.slant != FC_SLANT_ROMAN ? 1000 : 0);
}

// Fixed pitch for mono, dual-width and character-cell fonts (the Japanese
// fonts with half-width Latin letters are dual-width); proportional when
// the font says nothing, as the default pitch counts.
uint8_t PitchFlag(int spacing) {
  switch (spacing) {
    case -1:
    case FC_PROPORTIONAL:
      return kProportional;
    case FC_MONO:
    case FC_DUAL:
    case FC_CHARCELL:
      return kFixedPitch;
    default:
      return kUnknownPitch;
  }
}

class FontconfigSource final : public FontSource {
 public:
  std::vector<FontEntry> ListFonts() const override {
    std::vector<FontEntry> out;
    // A fresh configuration is loaded on every call and destroyed before the entries are built.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return out;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT,
                                            FC_WIDTH, FC_SPACING, FC_LANG, nullptr);
    // If either allocation fails, no set is made and the result is empty.
    FcFontSet* set =
        (pattern != nullptr && objects != nullptr) ? FcFontList(config, pattern, objects) : nullptr;
    // Faces by their family's first name.
    std::map<std::string, std::vector<Face>> families;
    if (set != nullptr) {
      for (int i = 0; i < set->nfont; ++i) {
        Face f = ReadFace(set->fonts[i]);
        // Faces without a file or a family name are dropped.
        if (f.file.empty() || f.names.empty()) continue;
        families[f.names.front()].push_back(std::move(f));
      }
      FcFontSetDestroy(set);
    }
    if (objects != nullptr) FcObjectSetDestroy(objects);
    if (pattern != nullptr) FcPatternDestroy(pattern);
    FcConfigDestroy(config);

    for (auto& [family, faces] : families) {
      // Starts from the first face; the loop replaces it with any face that Better ranks higher.
      const Face* regular = &faces.front();
      const Face* bold = nullptr;
      for (const Face& f : faces) {
        if (Better(f, *regular, RegularDistance)) regular = &f;
        // A bold candidate must be at least demibold and upright; among the candidates, the one
        // closest to bold weight and normal width wins.
        if (f.weight >= FC_WEIGHT_DEMIBOLD && f.slant == FC_SLANT_ROMAN &&
            (bold == nullptr || Better(f, *bold, BoldDistance)))
          bold = &f;
      }
      FontEntry e;
      // Uses the Japanese name of the chosen regular face, otherwise the map key. So the face name
      // can differ from the key that grouped the family.
      const std::string& face_name = regular->japanese_name.empty() ? family : regular->japanese_name;
      e.face_name = sjis::FromUtf8(face_name);
      for (const Face& f : faces)
        for (const std::string& name : f.names) {
          std::string s = sjis::FromUtf8(name);
          // Names are collected across all faces in map order. The face name and repeated names
          // are skipped.
          if (s != e.face_name &&
              std::find(e.other_names.begin(), e.other_names.end(), s) == e.other_names.end())
            e.other_names.push_back(std::move(s));
        }
      e.non_japanese = regular->japanese ? 0 : 1;
      e.proportional = PitchFlag(regular->spacing);
      e.file = regular->file;
      e.face_index = regular->index;
      // When the regular face is itself the best heavy upright face, bold_file stays empty and
      // bold is synthesised.
      if (bold != nullptr && bold != regular) {
        e.bold_file = bold->file;
        e.bold_face_index = bold->index;
      }
      out.push_back(std::move(e));
    }
    // The map is ordered by first family name, so the list is sorted again by the Shift-JIS face
    // name. The stable sort keeps map order when two face names are equal, and FindExact then
    // returns the first of them.
    std::stable_sort(out.begin(), out.end(),
                     [](const FontEntry& a, const FontEntry& b) { return a.face_name < b.face_name; });
    return out;
  }
};

}  // namespace

std::unique_ptr<FontSource> MakeFontconfigSource() { return std::make_unique<FontconfigSource>(); }

}  // namespace kr::text
