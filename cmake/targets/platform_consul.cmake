# The service-discovery bootstrap (lib/platform/consul) sends through the HTTP client of lib/sys.
target_link_libraries(platform PUBLIC sys)
