// Gives other translation units a linkable function that returns 1.
int sizeProbe() { return 1; }
