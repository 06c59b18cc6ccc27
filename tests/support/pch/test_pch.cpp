// The translation unit that makes the test programs' precompiled header (test_pch.h), which
// the compiler includes ahead of it.
