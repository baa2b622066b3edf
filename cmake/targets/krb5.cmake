# The Kerberos layer and its test KDC:
#   sys_krb5          lib/sys/krb5, krb5 configuration, keytabs and keytab login over MIT krb5
#   krb5_kdc_harness  a throw-away MIT KDC for tests (testing/krb5_kdc)
#   sys_krb5_test     the layer against that KDC
#
# lib/sys/krb5 is its own library (it needs libkrb5), so its sources are taken out of `sys` and
# `sys_test`. Debian ships MIT krb5 as shared libraries only: it is linked dynamically.

find_package(PkgConfig REQUIRED)
pkg_check_modules(KRB5 REQUIRED IMPORTED_TARGET krb5 krb5-gssapi)

foreach(t sys sys_test)
  if(TARGET ${t})
    get_target_property(zelm_srcs ${t} SOURCES)
    if(zelm_srcs)
      list(FILTER zelm_srcs EXCLUDE REGEX "/lib/sys/krb5/")
      set_property(TARGET ${t} PROPERTY SOURCES ${zelm_srcs})
    endif()
  endif()
endforeach()

zelm_library(NAME sys_krb5 DIRS lib/sys/krb5 DEPS base PkgConfig::KRB5)

add_library(krb5_kdc_harness STATIC ${CMAKE_SOURCE_DIR}/testing/krb5_kdc/kdc.cpp)
target_compile_options(krb5_kdc_harness PRIVATE ${ZELM_WARNINGS})
target_include_directories(krb5_kdc_harness PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(krb5_kdc_harness PUBLIC testing_peer base)

zelm_tests(NAME sys_krb5_test DIRS lib/sys/krb5 LIBS sys_krb5 krb5_kdc_harness
  LABELS "sys_krb5;sanitize;tsan")
