// The parser: tokens of one source file into its syntax tree. Errors are
// reported with their positions; the parser skips to the next statement and
// goes on, so one run reports several errors.
#pragma once

#include <vector>

#include "tools/krcom/ast.h"
#include "tools/krcom/lexer.h"

namespace kr::krcom {

ParsedFile Parse(const std::vector<Token>& tokens, Diagnostics& diag);

// Words that cannot name variables, constants, labels or subs.
bool IsKeyword(const std::string& word);

}  // namespace kr::krcom
