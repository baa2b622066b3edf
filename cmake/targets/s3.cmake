# The S3 client and the S3 and HTTP source backends:
#   sys_s3            lib/sys/s3, the small S3 client (SigV4, listings, head, get, retries)
#   sys_s3_test       its tests against s3rver (testing/s3rver) and botocore's signatures
#   s3_peers          starts the test peers (s3rver, nginx, the scripted Python server)
#   backend_sources   backend/s3 and backend/http over the storage abstraction
#   backend_sources_test  their tests against s3rver, nginx and the scripted server
#
# lib/sys is gathered into the `sys` group by the top-level file; lib/sys/s3 is its own library
# (it needs pugixml), so its sources are taken out of `sys` and `sys_test` here.

find_package(pugixml REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
if(TARGET pugixml::static)
  set(ZELM_PUGIXML pugixml::static)
else()
  set(ZELM_PUGIXML pugixml::pugixml)
endif()

foreach(t sys sys_test)
  if(TARGET ${t})
    get_target_property(zelm_srcs ${t} SOURCES)
    if(zelm_srcs)
      list(FILTER zelm_srcs EXCLUDE REGEX "/lib/sys/s3/")
      set_property(TARGET ${t} PROPERTY SOURCES ${zelm_srcs})
    endif()
  endif()
endforeach()

zelm_library(NAME sys_s3 DIRS lib/sys/s3 DEPS sys base trace ${ZELM_PUGIXML} OpenSSL::Crypto)

add_library(s3_peers STATIC ${CMAKE_SOURCE_DIR}/testing/s3rver/peers.cpp
  ${CMAKE_SOURCE_DIR}/testing/s3rver/put_object.cpp)
target_compile_options(s3_peers PRIVATE ${ZELM_WARNINGS})
target_compile_definitions(s3_peers PUBLIC
  ZELM_S3RVER_DIR="${CMAKE_SOURCE_DIR}/testing/s3rver"
  ZELM_NGINX="/usr/sbin/nginx")
target_link_libraries(s3_peers PUBLIC testing_peer sys_s3 sys base)

zelm_tests(NAME sys_s3_test DIRS lib/sys/s3 LIBS sys_s3 s3_peers nlohmann_json::nlohmann_json
  LABELS "sys_s3;sanitize;tsan")

if(TARGET backend)
  zelm_library(NAME backend_sources DIRS backend/s3 backend/http
    DEPS backend sys_s3 sys common config base trace)
  zelm_tests(NAME backend_sources_test DIRS backend/s3 backend/http
    LIBS backend_sources s3_peers LABELS "backend_sources;sanitize;tsan")
endif()

# bench_s3: ListObjectsV2 page parsing against bare pugixml, and HTTP-source streaming from nginx
# against plain libcurl (ratios printed).
find_package(benchmark QUIET)
if(benchmark_FOUND AND TARGET backend_sources)
  add_executable(bench_s3 ${CMAKE_SOURCE_DIR}/bench/s3/s3_bench.cpp)
  target_compile_options(bench_s3 PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_s3 PRIVATE backend_sources s3_peers benchmark::benchmark
    CURL::libcurl)
endif()
