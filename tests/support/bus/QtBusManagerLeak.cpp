// Qt's bus connection manager is a thread that lives as long as the process; a process that ends
// while it winds down a connection leaves the leak check some of its objects, allocated inside
// Qt Core where no frame of this code is seen (a refused connection too: its clean-up is queued to
// that thread). Not this code's to free. Built into the test programs whose code under test opens
// connections of Qt's making, not through a private bus of the test's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Core.so\n";
}
