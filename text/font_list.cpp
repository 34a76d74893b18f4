#include "text/font_list.h"

#include <algorithm>
#include <array>

#include "base/sjis.h"

namespace kr::text {
namespace {

// Windows face names and the installed fonts that stand in for them, best
// first. Names are UTF-8 here and Shift-JIS in the list.
struct Alias {
  const char* windows_name;
  // A null ends a shorter list early.
  std::array<const char*, 5> stand_ins;
};

constexpr Alias kAliases[] = {
    {"ＭＳ ゴシック", {"MS Gothic", "IPAGothic", "IPAゴシック", "IPAexGothic", "IPAexゴシック"}},
    {"標準ゴシック", {"IPAGothic", "IPAゴシック", "IPAexGothic", "IPAexゴシック", nullptr}},
    {"ＭＳ Ｐゴシック", {"MS PGothic", "IPAPGothic", "IPA Pゴシック", "IPAexGothic", "IPAexゴシック"}},
    {"ＭＳ 明朝", {"MS Mincho", "IPAMincho", "IPA明朝", "IPAexMincho", "IPAex明朝"}},
    {"標準明朝", {"IPAMincho", "IPA明朝", "IPAexMincho", "IPAex明朝", nullptr}},
    {"ＭＳ Ｐ明朝", {"MS PMincho", "IPAPMincho", "IPA P明朝", "IPAexMincho", "IPAex明朝"}},
};

// The default-font rule's names: the first wins outright, of the others
// the last one installed.
constexpr const char* kPreferredDefault = "ＭＳ ゴシック";
constexpr const char* kOtherDefaults[] = {"標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};

}  // namespace

std::optional<int32_t> FontList::FindExact(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].face_name == name) return static_cast<int32_t>(i);
  return std::nullopt;
}

std::optional<int32_t> FontList::FindAnyName(std::string_view name) const {
  // The exact pass covers the whole list first, so an entry's face name beats another entry's
  // other name.
  if (auto found = FindExact(name)) return found;
  for (size_t i = 0; i < entries_.size(); ++i)
    for (const std::string& other : entries_[i].other_names)
      if (other == name) return static_cast<int32_t>(i);
  return std::nullopt;
}

std::optional<int32_t> FontList::FindFace(std::string_view name) const {
  if (auto found = FindAnyName(name)) return found;
  for (const Alias& alias : kAliases) {
    // A name can match more than one alias row; rows are tried in table order.
    if (sjis::FromUtf8(alias.windows_name) != name) continue;
    for (const char* stand_in : alias.stand_ins) {
      if (stand_in == nullptr) break;
      if (auto found = FindAnyName(sjis::FromUtf8(stand_in))) return found;
    }
  }
  return std::nullopt;
}

int32_t FontList::DefaultFontIndex() const {
  if (auto found = FindFace(sjis::FromUtf8(kPreferredDefault))) return *found;
  int32_t chosen = 0;
  // There is no break, so a later installed name overwrites an earlier one. If both "標準ゴシック" and
  // "ＭＳ 明朝" resolve, the index for "ＭＳ 明朝" is returned. On an empty list the result is still 0.
  for (const char* name : kOtherDefaults)
    if (auto found = FindFace(sjis::FromUtf8(name))) chosen = *found;
  return chosen;
}

}  // namespace kr::text
