// The one source of a target that exists to compile a set of common headers
// once (cmake/precompiled_headers.cmake); it has nothing of its own.
