# Script tests: scripts in the Kirano script language, compiled by krcom at
# test time and run by the real engine (kirano --headless --fixed-clock).
# Their expectations are "//!" comment lines in the script; see
# script_test_runner.cpp and docs/script-language.md.
#
#   kr_add_script_test(<name> <script.krs or folder/main.krs> [DATA <dir>])
#       one test named script.<name>; the files of <dir> (made by the build)
#       are copied into its game folder
#   kr_add_script_tests(<folder> [PREFIX <prefix>] [DATA <dir>])
#       every test below <folder>: each folder that holds a main.krs is one
#       test (its other files are its includes and data), every other .krs
#       file is a test of its own; names are script.<prefix>.<relative path>
#
# Any subsystem can include this file and add its own scripts; scripts put
# anywhere under tests/scripts/ are picked up without touching CMake.

function(kr_add_script_test name script)
  cmake_parse_arguments(S "" "DATA" "" ${ARGN})
  set(data "")
  if(S_DATA)
    set(data --data ${S_DATA})
  endif()
  add_test(NAME script.${name}
           COMMAND $<TARGET_FILE:kr_script_test> --krcom $<TARGET_FILE:krcom> --kirano $<TARGET_FILE:kirano>
                   ${data} ${script})
  set_tests_properties(script.${name} PROPERTIES TIMEOUT 180 LABELS script)
endfunction()

function(kr_add_script_tests folder)
  cmake_parse_arguments(S "" "PREFIX;DATA" "" ${ARGN})
  file(GLOB_RECURSE scripts CONFIGURE_DEPENDS ${folder}/*.krs)
  set(folders "")
  foreach(script ${scripts})
    get_filename_component(file ${script} NAME)
    if(file STREQUAL "main.krs")
      get_filename_component(dir ${script} DIRECTORY)
      list(APPEND folders ${dir})
    endif()
  endforeach()
  foreach(script ${scripts})
    get_filename_component(dir ${script} DIRECTORY)
    get_filename_component(file ${script} NAME)
    # Files of a folder test (and folders below it) are not tests themselves.
    set(inside FALSE)
    foreach(f ${folders})
      string(FIND "${dir}/" "${f}/" at)
      if(at EQUAL 0 AND NOT (file STREQUAL "main.krs" AND dir STREQUAL f))
        set(inside TRUE)
      endif()
    endforeach()
    if(inside)
      continue()
    endif()
    if(file STREQUAL "main.krs")
      file(RELATIVE_PATH rel ${folder} ${dir})
    else()
      file(RELATIVE_PATH rel ${folder} ${script})
      string(REGEX REPLACE "\\.krs$" "" rel "${rel}")
    endif()
    string(REPLACE "/" "." rel "${rel}")
    if(S_PREFIX)
      set(rel "${S_PREFIX}.${rel}")
    endif()
    if(S_DATA)
      kr_add_script_test(${rel} ${script} DATA ${S_DATA})
    else()
      kr_add_script_test(${rel} ${script})
    endif()
  endforeach()
endfunction()
