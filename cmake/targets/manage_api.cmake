# The management-API records generated from rellix_gen/management.thrift, their tests, and the
# Thrift peer compiled from testing/manage_peer/manage_peer.thrift for python3-thrift.
#   rellix_gen            the generated records and enums (library)
#   rellix_gen_test       their unit tests, the regeneration check and the peer round trips

zelm_library(NAME rellix_gen DIRS rellix_gen DEPS base rtype cobble nlohmann_json::nlohmann_json)
zelm_tests(NAME rellix_gen_test DIRS rellix_gen LIBS rellix_gen brisa LABELS "rellix_gen;sanitize")

if(TARGET rellix_gen_test)
  target_compile_definitions(rellix_gen_test PRIVATE
    RELLIX_GEN_ROOT="${CMAKE_SOURCE_DIR}"
    RELLIX_GEN_PYTHON="/usr/bin/python3")
  find_program(MANAGE_PEER_THRIFT thrift)
  set(MANAGE_PEER_IDL ${CMAKE_SOURCE_DIR}/testing/manage_peer/manage_peer.thrift)
  set(MANAGE_PEER_GEN ${CMAKE_BINARY_DIR}/manage_peer)
  if(MANAGE_PEER_THRIFT AND EXISTS ${MANAGE_PEER_IDL})
    add_custom_command(
      OUTPUT ${MANAGE_PEER_GEN}/py/manage_peer/ttypes.py
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MANAGE_PEER_GEN}/py
      COMMAND ${MANAGE_PEER_THRIFT} --gen py -out ${MANAGE_PEER_GEN}/py ${MANAGE_PEER_IDL}
      DEPENDS ${MANAGE_PEER_IDL}
      COMMENT "thrift-compiler: python peer of the management records")
    add_custom_target(manage_peer_py DEPENDS ${MANAGE_PEER_GEN}/py/manage_peer/ttypes.py)
    add_dependencies(rellix_gen_test manage_peer_py)
    target_compile_definitions(rellix_gen_test PRIVATE
      MANAGE_PEER_SCRIPT="${CMAKE_SOURCE_DIR}/testing/manage_peer/peer.py"
      MANAGE_PEER_PY_DIR="${MANAGE_PEER_GEN}/py")
  endif()
endif()
