// The one source of zelm_test_pch, the target that makes the test executables' precompiled
// header (cmake/zelm.cmake): the header is made for it, and the executables reuse it.
