// The engine's built-in error texts: reports that can happen before kre.kbn
// is loaded (or when it cannot be read) find their texts here. The compiler
// writes the same texts into kre.kbn, so both are built from this one table.
// UTF-8; the engine keeps them in Shift-JIS (kr::sjis::FromUtf8).
#pragma once

#include <cstdint>
#include <string_view>

namespace kr::core {

struct BuiltInErrorTextUtf8 {
  int32_t number;
  std::string_view text;  // a printf format for the report's arguments
};

inline constexpr BuiltInErrorTextUtf8 kBuiltInErrorTexts[] = {
    {100010, "メモリ不足です。"},
    {104010, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, "[%s]ファイルが\n存在しません。"},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。"},
    {104111, "フォルダの階層が深すぎます。"},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
};

// The UTF-8 built-in text of a number; empty when it has none.
constexpr std::string_view BuiltInErrorTextUtf8Of(int32_t number) {
  for (const auto& t : kBuiltInErrorTexts)
    if (t.number == number) return t.text;
  return {};
}

}  // namespace kr::core
