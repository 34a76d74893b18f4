// Internal to the JPEG reader and writer: libjpeg reports an error by
// calling the error manager, which jumps back to the setjmp of the function
// that called into the library (that function keeps no C++ objects on its
// frame). Warnings are not shown.
#pragma once

#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace kr::resources::jpeg {

struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  std::jmp_buf jump;
};

[[noreturn]] inline void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
inline void OnMessage(j_common_ptr) {}

// Sets up `errors` as the object's error manager; the caller's setjmp on
// errors.jump then catches library errors.
inline jpeg_error_mgr* UseErrors(ErrorManager& errors) {
  jpeg_error_mgr* e = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  errors.pub.output_message = OnMessage;
  return e;
}

}  // namespace kr::resources::jpeg
