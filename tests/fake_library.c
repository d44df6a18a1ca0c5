/* A shared library with the file name of a real one but not its export, for
 * the loader's missing-symbol message. */
int tripletsim_fake_library_marker(void);
int tripletsim_fake_library_marker(void) { return 42; }
