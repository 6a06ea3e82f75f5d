# Shared helpers for the component folders.

find_package(GTest REQUIRED)

# zt_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCKS ...])
# Adds a GoogleTest program and registers its tests with CTest. Label
# "concurrency" marks the tests that the ThreadSanitizer build runs. LOCKS
# names shared resources (CTest RESOURCE_LOCK) that its tests take one at a
# time with every other test naming them.
function(zt_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # gtest_discover_tests cannot pass a list of labels: a test has one label,
  # "concurrency" when given, else "unit".
  set(label unit)
  if("concurrency" IN_LIST ARG_LABELS)
    set(label concurrency)
  endif()
  set(locks "")
  if(ARG_LOCKS)
    set(locks RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 300 ${locks})
endfunction()

# zt_export_only(<target> <version-script>)
# A producer exports exactly the names its version script lists.
function(zt_export_only target script)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,--no-undefined -Wl,--exclude-libs,ALL -Wl,-z,defs)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
endfunction()

# zt_gentl_export_names(<out-var> <list-macro>...)
# The function names of X-macro lists in ZtGenTL.h (ZT_GENTL_FUNCTIONS,
# ZT_GENTL_LC_EXTENSION_FUNCTIONS), in their order.
set(ZT_GENTL_HEADER ${PROJECT_SOURCE_DIR}/platform/gentl/include/ZtGenTL.h)
function(zt_gentl_export_names out)
  file(READ ${ZT_GENTL_HEADER} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZT_GENTL_HEADER})
  set(names)
  foreach(list ${ARGN})
    # The macro runs from its #define over every line that ends in a backslash.
    string(REGEX MATCH "#define ${list}\\(X\\)[^\n]*\\\\\n([^\n]*\\\\\n)*[^\n]*" block "${text}")
    if(NOT block)
      message(FATAL_ERROR "ZtGenTL.h has no list ${list}")
    endif()
    string(REGEX MATCHALL "X\\([A-Za-z0-9_]+," calls "${block}")
    foreach(call ${calls})
      string(REGEX REPLACE "X\\(([A-Za-z0-9_]+)," "\\1" name "${call}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# zt_export_gentl(<target> LISTS <list-macro>... [DATA <symbol>...])
# Generates the target's linker version script from the GenTL lists it
# implements (and any extra data symbols) and exports exactly those names,
# so that the script cannot drift from the lists the export tests check.
# libZtProducerVIR: LISTS ZT_GENTL_FUNCTIONS. libZtLCProducer: LISTS
# ZT_GENTL_FUNCTIONS ZT_GENTL_LC_EXTENSION_FUNCTIONS DATA <archive symbols>.
function(zt_export_gentl target)
  cmake_parse_arguments(ARG "" "" "LISTS;DATA" ${ARGN})
  zt_gentl_export_names(names ${ARG_LISTS})
  list(APPEND names ${ARG_DATA})
  list(LENGTH names count)
  if(count EQUAL 0)
    message(FATAL_ERROR "zt_export_gentl(${target}): nothing to export")
  endif()
  set(body "")
  foreach(name ${names})
    string(APPEND body "    ${name};\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  # Written only when it changes, so that a configure run does not relink.
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n${body}  local: *;\n};\n" @ONLY)
  set_target_properties(${target} PROPERTIES ZT_EXPORT_NAMES "${names}")
  zt_export_only(${target} ${script})
endfunction()

# zt_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS <dir>] [SECONDS <n>])
# A libFuzzer target (entry point LLVMFuzzerTestOneInput). In the fuzz build
# (ZT_FUZZ=ON, clang) it is built with -fsanitize=fuzzer and run for a bounded
# time as a CTest test labelled "fuzz"; in every other build it is linked with a
# small driver that replays the corpus files, as a regression test.

if(NOT TARGET zt_fuzzers)
  add_custom_target(zt_fuzzers)
endif()
function(zt_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(zt_fuzzers ${name})
  if(ZT_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(corpus_work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              $<TARGET_FILE:${name}> -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048
              ${corpus_work} ${ARG_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
    file(MAKE_DIRECTORY ${corpus_work})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
    if(ARG_CORPUS)
      add_test(NAME ${name}_replay COMMAND $<TARGET_FILE:${name}> ${ARG_CORPUS})
      set_tests_properties(${name}_replay PROPERTIES LABELS "unit")
    endif()
  endif()
endfunction()

# zt_add_e2e_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCKS ...])
# A GoogleTest program whose every test runs in its own private mount
# namespace with an empty tmpfs on /var/tmp (root only).
function(zt_add_e2e_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  # The runner must be on the target before its tests are registered.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/in-private-tmp)
  zt_add_test(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} LABELS ${ARG_LABELS} LOCKS ${ARG_LOCKS})
endfunction()

# zt_add_subfolders([EXCLUDE name ...])
# Adds every folder beside the calling CMakeLists.txt that holds a
# CMakeLists.txt of its own, in name order, so a tree grows folder by folder.
function(zt_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT child IN_LIST ARG_EXCLUDE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The GenApi schemas live beside the repository, not in it. Tests that check
# our descriptions against them find the folder here and skip where it is
# missing.
if(NOT DEFINED ZT_GENAPI_SCHEMA_DIR)
  set(zt_schema_dir "")
  foreach(candidate ${PROJECT_SOURCE_DIR}/../shared/genapi-schema ${PROJECT_SOURCE_DIR}/../../shared/genapi-schema)
    if(NOT zt_schema_dir AND EXISTS ${candidate}/GenApiSchema_Version_1_1.xsd)
      get_filename_component(zt_schema_dir ${candidate} ABSOLUTE)
    endif()
  endforeach()
  set(ZT_GENAPI_SCHEMA_DIR "${zt_schema_dir}" CACHE PATH
      "Folder of the GenApi schemas (GenApiSchema_Version_<major>_<minor>.xsd); empty when none was found")
endif()
