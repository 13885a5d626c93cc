// Linked with the Windows layers only to prove that they compile and link.
int main() { return 0; }
