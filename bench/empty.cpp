// A program that does nothing: under Wine its run time is Wine's own start
// and exit, which the floor's time less this one leaves out, as the installer
// without the call leaves out the installer's.
int main() { return 0; }
