// The source of the targets that build the shared precompiled headers
// (cmake/Precompiled.cmake): the headers are all it needs.
