// The shared library is the static core, whole; this file only gives the
// target a source of its own.
