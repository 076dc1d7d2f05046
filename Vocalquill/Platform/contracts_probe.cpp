// Linked with every object of the platform contracts' target (see CMakeLists.txt); it runs nothing.
int main() { return 0; }
