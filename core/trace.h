// The trace sink that engine steps describe their work to (pack discovery,
// the environment report of devtools/environment_report.h). It lives this
// low so that every subsystem can trace. The sink keeps nothing: it exists
// so that the steps that trace stay in place for a developer build that
// wants to see them.
#pragma once

namespace kr::core {

// Receives a caption and a printf-style line; discards both.
void Trace(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kr::core
