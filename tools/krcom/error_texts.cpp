// Texts the compiler writes for the engine: the numbered engine error texts
// of kre.kbn and the C run-time error texts of krc.kbn. Each engine text is a
// printf format for the arguments its report passes (command and argument
// names first, then values), written as UTF-8 and stored as Shift-JIS. The
// texts the engine also has built in come from core/builtin_error_texts.h.
#include "base/sjis.h"
#include "core/builtin_error_texts.h"
#include "tools/krcom/catalogue.h"

namespace kr::krcom {

// The vector carries no error numbers, so a text's position is all that identifies it. The
// repeated "Unknown error" rows hold their positions instead of leaving gaps, so every later text
// keeps its place.
std::vector<std::string> RuntimeErrorTexts() {
  // The bound of 37 makes the compiler reject a table with more initialisers. With fewer, the
  // trailing entries would be null pointers, which cannot be turned into std::string by the vector
  // constructor below.
  static const char* const kTexts[37] = {
      "No error",
      "Operation not permitted",
      "No such file or directory",
      "No such process",
      "Interrupted function call",
      "Input/output error",
      "No such device or address",
      "Argument list too long",
      "Exec format error",
      "Bad file descriptor",
      "No child processes",
      "Resource temporarily unavailable",
      "Not enough space",
      "Permission denied",
      "Bad address",
      "Unknown error",
      "Resource device",
      "File exists",
      "Improper link",
      "No such device",
      "Not a directory",
      "Is a directory",
      "Invalid argument",
      "Too many open files in system",
      "Too many open files",
      "Inappropriate I/O control operation",
      "Unknown error",
      "File too large",
      "No space left on device",
      "Invalid seek",
      "Read-only file system",
      "Too many links",
      "Broken pipe",
      "Domain error",
      "Result too large",
      "Unknown error",
      "Resource deadlock avoided",
  };
  // Each call copies the texts into new strings; the static array is built once and only read.
  return std::vector<std::string>(std::begin(kTexts), std::end(kTexts));
}

// Returns one entry per row of kRows, in table order. The rows are grouped by topic, not sorted by
// number (101100 comes after 101220, for example). Numbers 101281 to 101284 share the same text
// but are still four separate entries. Every text is converted from UTF-8 to Shift-JIS before it
// is returned.
std::vector<EngineErrorText> EngineErrorTexts() {
  // One engine error: its number and either a UTF-8 printf format or null for a text the engine
  // also carries built in.
  struct Row {
    // Copied unchanged into the result; the engine looks the text up by this number.
    int32_t number;
    // The conversions must match, in order, the arguments the report passes. For 101000 that is
    // two %s (command and argument names), then three %lld: the value, then the lower and upper
    // bounds named in the message. A row without conversions, such as 101110, takes no arguments.
    const char* text;
  };
  // clang-format off
  static const Row kRows[] = {
      // Memory, files and pictures.
      {100010, nullptr},
      {100030, "対応していない形式のファイルです。\n\n%s %s"},
      {100070, "ビットマップファイルではありません。\n\n%s"},
      {100080, "ビットマップファイルのヘッダが正しくありません。\n\n%s"},
      {100090, "圧縮された 4 ビット・8 ビットのビットマップには対応していません。\n\n%s"},
      {100091, "画像のサイズが大きすぎます。\n幅と高さは 8192 までです。\n\n%s"},
      {100092, "上から下へ並んだ形式のビットマップには対応していません。\n\n%s"},
      {100200, "PNG の処理中にエラーが発生しました。"},
      {100220, "PSD ファイルには対応していません。\n\n%s"},
      {100230, "親となるグループが存在しません。\n\n[%s]"},
      {100240, "新しく作成するには優先順位の指定が必要です。\n\n%s"},
      {100242, "名前に空白を含めることはできません。\n\n%s"},
      {100243, "画像と一緒にサイズを指定する場合は、幅と高さの両方を指定してください。"},
      {100260, "新しく作成する項目にはキャプションの指定が必要です。\n\n[%s]\n%s"},
      {100310, "マスクレイヤのサイズがレイヤのサイズと異なります。\n\nレイヤ : %s (%d x %d)\nマスク : %s (%d x %d)"},
      // Argument checks.
      {101000, "[%s] の引数 [%s] の値 %lld が範囲外です。\n\n%lld から %lld までの値を指定してください。"},
      {101010, "[%s] の引数 [%s] の値 %lld が小さすぎます。\n\n%lld 以上の値を指定してください。"},
      {101020, "[%s] の引数 [%s] の値 %lld は色として使えません。\n\n-1 (指定なし) か 0x000000 から 0xFFFFFF までの値を指定してください。"},
      {101030, "[%s] の引数 [%s] の値 %lld は色として使えません。\n\n0x000000 から 0xFFFFFF までの値を指定してください。"},
      {101210, "[%s] の引数 [%s] の値 %lld が大きすぎます。\n\n%lld 以下の値を指定してください。"},
      {101220, "[%s] の引数 [%s] の値 %lld が負の値です。\n\n0 以上の値を指定してください。"},
      // Variables.
      {101100, "変数の要素数が多すぎます。\n\n要素数は %d 個までです。"},
      {101110, "要素数が 0 個の変数は定義できません。"},
      {101140, "変数の型が一致しません。"},
      {101150, "このシステム変数には代入できません。"},
      // Layers, sounds, tasks, windows.
      {101230, "レイヤが存在しません。\n\n[%s]\n\n新しく作成するには画像か共有するレイヤを指定してください。"},
      {101240, "[%s] の引数 [%s] のフォント番号 %lld が大きすぎます。\n\nフォントの数は %lld 個です。"},
      {101250, "指定された名前が見つかりません。\n\n%s\n%s"},
      {101280, "レイヤセットには画像や共有レイヤを指定できません。"},
      {101281, "[%s] は範囲 (x0, y0, x1, y1) と一緒に指定できません。"},
      {101282, "[%s] は範囲 (x0, y0, x1, y1) と一緒に指定できません。"},
      {101283, "[%s] は範囲 (x0, y0, x1, y1) と一緒に指定できません。"},
      {101284, "[%s] は範囲 (x0, y0, x1, y1) と一緒に指定できません。"},
      {101291, "レイヤセットは操作の対象に指定できません。\n\n%s"},
      {101292, "グループにはファイルを読み込めません。\n\n%s"},
      {101293, "タスクのパスにグループは指定できません。\n\n[%s]\n%s"},
      {101295, "[%s] の [%s] にはx座標とy座標の両方を指定してください。"},
      {101296, "コピー先のレイヤが指定されていません。"},
      {101297, "入れ替える相手のレイヤが指定されていません。"},
      {101298, "合成先のレイヤが指定されていません。"},
      {101300, "[%s] を実行できません。\n\n[%s] に対応する [%s] が開かれていません。"},
      {101310, "[%s] の引数 [%s] に %lld は指定できません。"},
      {101320, "新しいウィンドウを作成するにはタイトルの指定が必要です。\n\n%s"},
      {101330, "[%s] の引数 [%s] の値 %lld : メインウィンドウは隠せません。"},
      {101400, "タスクが存在しません。\n\n[%s]\n%s"},
      {101420, "SYSTEM タスクは終了できません。"},
      {101450, "[%s] の引数 [%s] : 文字列が空です。"},
      {101510, "ムービーファイルが指定されていません。"},
      {101600, "[%s] の入れ子が深すぎます。\n\n%d 段目は開けません。"},
      // Text, save data, scripts.
      {102000, "メッセージバッファがいっぱいです。"},
      {102030, "一度に追加する文字列が長すぎます。\n\n1024 バイトまでです。"},
      {102040, "フォントを作成できませんでした。"},
      {102100, "[%s] の引数 [%s] : ファイルが存在しません。\n\n%s"},
      {102110, "[%s] の引数 [%s] : 指定されたブロックはセーブデータにありません。"},
      {102120, "[%s] : セーブデータの型が変数の型と一致しません。\n\n変数は [%s] で宣言されています。"},
      {102130, "[%s] : タスク状態のスクリプト\n[%s]\nが見つかりません。"},
      {102150, "セーブファイル名にフォルダは指定できません。"},
      {102160, "セーブファイル名が長すぎます。\n\n32 文字までです。"},
      {102170, "[%s] の引数 [%s] : ブロック番号 %lld は既に保存待ちです。"},
      // Built into the engine as well (nullptr: the engine's own text).
      {104010, nullptr},
      {104030, nullptr},
      {104060, nullptr},
      {104100, nullptr},
      {104110, nullptr},
      {104111, nullptr},
      {104120, nullptr},
      {104130, nullptr},
      {104140, nullptr},
      {104150, nullptr},
      {105000, "変数テーブルファイル (krt.kbn) の形式が一致しません。"},
      {105210, "画面モードを変更できませんでした。"},
      {106010, nullptr},
      // Evaluator and control flow.
      {107010, "配列の添字が範囲外です。"},
      {107020, "参照先の配列の次元数と添字の数が一致しません。"},
      {108010, "定義されていない変数を参照しました。"},
      {108030, "セーブデータの形式が正しくありません。"},
      {108040, "セーブデータのバージョンが一致しません。"},
      {108050, "画像のブロックは変数に読み込めません。"},
      {108070, "セーブデータのサイズが大きすぎます。"},
      {108080, "セーブデータの次元数が変数の次元数と一致しません。"},
      {108090, "セーブデータの配列サイズが変数の配列サイズと一致しません。"},
      {108100, "画像以外のブロックはレイヤに読み込めません。"},
      {108110, "レイヤのブロックの形式が正しくありません。"},
      {108120, "ループの終わりに対応するループの始まりがありません。"},
      {108180, "ラベル\n[%s]\nが見つかりません。"},
      {108200, "同じ型の間では変換できません。"},
      {108210, "数値に変換できない文字列です。"},
      {108220, "文字列型の変数ではありません。"},
      {108230, "参照先の変数の型が一致しません。"},
      // Sound.
      {110010, "サウンドデバイスの協調レベルを設定できませんでした。"},
      {110200, "サウンドの命令キューがいっぱいです。"},
      // Text operations.
      {120010, "切り出し開始位置が文字列の長さを超えています。"},
      {120020, "切り出す文字数が文字列の長さを超えています。"},
      {120110, "削除開始位置が文字列の長さを超えています。"},
      {120120, "削除する文字数が文字列の長さを超えています。"},
      {160010, "文字列と数値を混ぜて計算することはできません。"},
      // Internal errors.
      {900000, "[内部エラー]\n\nデータが壊れています。"},
      {900020, "[内部エラー]\n\nパスが指定されていません。"},
      {900030, "[内部エラー]\n\n不正な式コードです。"},
      {900040, nullptr},
      {900050, "[内部エラー]\n\n実装されていないコマンドです。"},
      {900070, "[内部エラー]\n\n変数定義の番号が変数テーブルの範囲外です。"},
      {901000, "キャプションが長すぎます。\n\n128 バイトまでです。"},
      {901020, "エンジン設定の値が正しくありません。"},
      {901030, "スクリプトファイルの番号が正しくありません。"},
      {901040, nullptr},
  };
  // clang-format on
  std::vector<EngineErrorText> out;
  // A null text is replaced by core::BuiltInErrorTextUtf8Of for that number, so 104010 gets the
  // engine's built-in wording. Whichever text is chosen, sjis::FromUtf8 converts it before it is
  // stored.
  for (const Row& r : kRows)
    out.push_back({r.number, sjis::FromUtf8(r.text ? std::string_view(r.text)
                                                   : core::BuiltInErrorTextUtf8Of(r.number))});
  // A new vector on each call; the static table itself is never changed.
  return out;
}

}  // namespace kr::krcom
