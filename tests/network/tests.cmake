quill_add_tests(network LIBS quill_network)

# Two engine processes over loopback: the staged executable and its sample content.
if(TARGET quillmere AND TARGET test_network_twoengines_gl_test)
  target_compile_definitions(test_network_twoengines_gl_test PRIVATE
    QUILL_ENGINE_EXE="$<TARGET_FILE:quillmere>" QUILL_STAGE_DIR="${QUILL_STAGE_DIR}")
  add_dependencies(test_network_twoengines_gl_test quillmere)
  # Up to three engines at once: ctest counts them as three slots. They write screenshots into
  # the staged tree, which the other engine tests share.
  set_tests_properties(network/twoengines_gl_test PROPERTIES PROCESSORS 3 RESOURCE_LOCK quillmere_stage)
endif()

# The staged engine connecting to a socket that never answers: 35 s of real time, alone in its
# entry and with no lock, so it runs beside the other suites.
if(TARGET quillmere AND TARGET test_network_connecttimeout_gl_test)
  target_compile_definitions(test_network_connecttimeout_gl_test PRIVATE
    QUILL_ENGINE_EXE="$<TARGET_FILE:quillmere>" QUILL_STAGE_DIR="${QUILL_STAGE_DIR}")
  add_dependencies(test_network_connecttimeout_gl_test quillmere)
  if(TARGET quill_stage_media)
    add_dependencies(test_network_connecttimeout_gl_test game quill_stage_media)
  endif()
  set_tests_properties(network/connecttimeout_gl_test PROPERTIES TIMEOUT 200)
endif()

# The engine in this process as a client of a dedicated server process.
quill_add_tests(network/engine LIBS quill_system ENGINE STAGED)
if(TARGET quillmere AND TARGET test_network_engine_netsession_gl_test)
  target_sources(test_network_engine_netsession_gl_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/netfakes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/rawpackets.cpp)
  target_compile_definitions(test_network_engine_netsession_gl_test PRIVATE QUILL_ENGINE_EXE="$<TARGET_FILE:quillmere>")
  add_dependencies(test_network_engine_netsession_gl_test quillmere)
  set_tests_properties(network_engine/netsession_gl_test PROPERTIES PROCESSORS 2)
endif()
# Two engines in child processes of the test (a server and a client) besides the one in it.
if(TARGET quillmere AND TARGET test_network_engine_twoclients_gl_test)
  target_compile_definitions(test_network_engine_twoclients_gl_test PRIVATE QUILL_ENGINE_EXE="$<TARGET_FILE:quillmere>")
  set_tests_properties(network_engine/twoclients_gl_test PROPERTIES PROCESSORS 3)
endif()
