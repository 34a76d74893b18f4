/*
 * Finds zenity or kdialog on a search path at first use, builds each dialog's command line for the
 * program found, runs it as a child process and turns its exit status and output into a
 * TextAnswer. Texts go out converted from Shift-JIS to UTF-8 and typed text comes back in
 * Shift-JIS, cut to the caller's byte limit. A multi-line zenity input gets its initial text
 * through a temporary file, removed once the program exits. Find caches its result, so the program
 * chosen at first use is kept for the object's life.
 */
#include "platform/dialog_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/sjis.h"
#include "platform/subprocess.h"

namespace kr::platform {
namespace {

// True only for a regular file this process may execute, so a folder with its execute bit set does
// not count.
bool Executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Tries each ':'-separated folder in order and returns the first executable match, or an empty
// string; empty entries are skipped rather than meaning the current folder, e.g. "/a::/b" tries
// /a/name, then /b/name.
std::string Locate(const std::string& search_path, const char* name) {
  std::istringstream parts(search_path);
  for (std::string folder; std::getline(parts, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (Executable(candidate)) return candidate;
  }
  return {};
}

std::string Utf8(const std::string& sjis_text) { return sjis::ToUtf8(sjis_text); }

// Cuts a Shift-JIS text to at most `max_bytes`, never inside a character.
std::string CutToBytes(std::string text, size_t max_bytes) {
  // A limit of 0 means no limit, so the text is returned unchanged.
  if (max_bytes == 0 || text.size() <= max_bytes) return text;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    // A lead byte counts as a two-byte character unless it is the text's last byte, when it is
    // taken alone.
    const size_t step = sjis::IsLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
    // Stops before a character that would pass the limit: with limit 2, a one-byte then a two-byte
    // character leave i at 1, 1 + 2 > 2 stops, and the text is cut to 1 byte rather than splitting
    // the pair.
    if (i + step > max_bytes) break;
    i += step;
    end = i;
  }
  text.resize(end);
  return text;
}

// The name part and the folder part zenity and kdialog start a save dialog
// with: a bare name stays as it is.
std::string InitialSavePath(const SaveFileSpec& spec) { return spec.initial; }

}  // namespace

DialogPrograms::DialogPrograms(std::string search_path) : search_path_(std::move(search_path)) {}

void DialogPrograms::Find() {
  // The search runs once per object; later calls reuse its result even when nothing was found.
  if (searched_) return;
  searched_ = true;
  std::string path = search_path_;
  if (path.empty()) {
    const char* env = std::getenv("PATH");
    // Falls back to the usual system folders when PATH is unset.
    path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  }
  // zenity is preferred when both are installed; with neither, program_ stays kNone and every
  // dialog answers kUnavailable.
  if (std::string z = Locate(path, "zenity"); !z.empty()) {
    program_ = DialogProgram::kZenity;
    program_path_ = z;
  } else if (std::string k = Locate(path, "kdialog"); !k.empty()) {
    program_ = DialogProgram::kKdialog;
    program_path_ = k;
  }
}

DialogProgram DialogPrograms::program() {
  Find();
  return program_;
}

const std::string& DialogPrograms::program_path() {
  Find();
  return program_path_;
}

std::vector<std::string> DialogPrograms::InputCommand(DialogProgram p, const std::string& path,
                                                      const TextInputSpec& spec, const std::string& text_file) {
  const std::string caption = Utf8(spec.caption), prompt = Utf8(spec.prompt), initial = Utf8(spec.initial);
  if (p == DialogProgram::kZenity) {
    if (spec.multi_line) {
      // The text window has no prompt line: the prompt goes into the title.
      std::string title = caption;
      // Joins caption and prompt as "caption - prompt", or uses whichever one is non-empty.
      if (!prompt.empty()) title = title.empty() ? prompt : title + " - " + prompt;
      return {path, "--text-info", "--editable", "--title=" + title, "--filename=" + text_file};
    }
    return {path, "--entry", "--title=" + caption, "--text=" + prompt, "--entry-text=" + initial};
  }
  if (p == DialogProgram::kKdialog) {
    // kdialog takes each option and its value as separate arguments, unlike zenity's
    // "--option=value" form.
    if (spec.multi_line) return {path, "--title", caption, "--textinputbox", prompt, initial};
    return {path, "--title", caption, "--inputbox", prompt, initial};
  }
  // kNone gives an empty command, which Run answers with kUnavailable.
  return {};
}

std::vector<std::string> DialogPrograms::SaveCommand(DialogProgram p, const std::string& path,
                                                     const SaveFileSpec& spec) {
  const std::string title = Utf8(spec.title), label = Utf8(spec.filter_label);
  if (p == DialogProgram::kZenity) {
    std::vector<std::string> argv = {path, "--file-selection", "--save", "--confirm-overwrite", "--title=" + title};
    if (!spec.initial.empty()) argv.push_back("--filename=" + InitialSavePath(spec));
    // zenity's filter is "label | pattern", e.g. "PNG File(*.png) | *.png".
    if (!spec.pattern.empty()) argv.push_back("--file-filter=" + label + " | " + spec.pattern);
    return argv;
  }
  if (p == DialogProgram::kKdialog) {
    // kdialog is given a start place in every case: the current folder "." when there is no
    // initial name.
    std::vector<std::string> argv = {path, "--title", title, "--getsavefilename",
                                     spec.initial.empty() ? std::string(".") : InitialSavePath(spec)};
    // kdialog's filter puts the pattern first: "*.png|PNG File(*.png)".
    if (!spec.pattern.empty()) argv.push_back(spec.pattern + "|" + label);
    return argv;
  }
  return {};
}

std::vector<std::string> DialogPrograms::FolderCommand(DialogProgram p, const std::string& path,
                                                       const FolderSpec& spec) {
  const std::string prompt = Utf8(spec.prompt);
  std::string initial = spec.initial;
  if (p == DialogProgram::kZenity) {
    std::vector<std::string> argv = {path, "--file-selection", "--directory", "--title=" + prompt};
    // A trailing '/' opens the folder itself rather than selecting it in its parent.
    if (!initial.empty()) argv.push_back("--filename=" + (initial.back() == '/' ? initial : initial + "/"));
    return argv;
  }
  // As for the save dialog, kdialog starts in "." when no initial folder is given.
  if (p == DialogProgram::kKdialog)
    return {path, "--title", prompt, "--getexistingdirectory", initial.empty() ? std::string(".") : initial};
  return {};
}

TextAnswer DialogPrograms::Run(const std::vector<std::string>& argv) {
  // An empty command line, from a program kNone, answers kUnavailable without starting anything.
  if (argv.empty()) return {};
  Subprocess::Options o;
  o.argv = argv;
  std::string out, err;
  // The user may take as long as they like.
  const int status = RunProgram(o, -1, &out, &err);
  // Exit status 1 is taken as the user's cancel; any other nonzero status or a failure to run
  // leaves the default kUnavailable.
  if (status == 1) return {TextAnswer::Kind::kCancel, {}};
  if (status != 0) return {};
  // Only one trailing line break is removed.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return {TextAnswer::Kind::kOk, std::move(out)};
}

TextAnswer DialogPrograms::InputText(const TextInputSpec& spec) {
  Find();
  if (program_ == DialogProgram::kNone) return {};
  std::string text_file;
  // Only zenity's multi-line box reads its initial text from a file; kdialog gets it on the
  // command line.
  if (spec.multi_line && program_ == DialogProgram::kZenity) {
    // mkstemp rewrites the XXXXXX in place with a unique name and creates the file, so the name
    // must be a writable array.
    char name[] = "/tmp/kirano-text-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    const std::string initial = Utf8(spec.initial);
    // A short write counts as failure: the file is removed and the dialog answers kUnavailable.
    const bool written = write(fd, initial.data(), initial.size()) == static_cast<ssize_t>(initial.size());
    close(fd);
    text_file = name;
    if (!written) {
      unlink(name);
      return {};
    }
  }
  TextAnswer a = Run(InputCommand(program_, program_path_, spec, text_file));
  // The temporary file is removed whatever the answer was.
  if (!text_file.empty()) unlink(text_file.c_str());
  // Converts to Shift-JIS before cutting, since max_bytes counts Shift-JIS bytes.
  if (a.kind == TextAnswer::Kind::kOk) a.text = CutToBytes(sjis::FromUtf8(a.text), spec.max_bytes);
  return a;
}

TextAnswer DialogPrograms::SaveFile(const SaveFileSpec& spec) {
  Find();
  if (program_ == DialogProgram::kNone) return {};
  return Run(SaveCommand(program_, program_path_, spec));
}

TextAnswer DialogPrograms::BrowseFolder(const FolderSpec& spec) {
  Find();
  if (program_ == DialogProgram::kNone) return {};
  return Run(FolderCommand(program_, program_path_, spec));
}

}  // namespace kr::platform
