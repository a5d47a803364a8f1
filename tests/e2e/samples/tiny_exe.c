/* The smallest program that is a real PE executable: sample .exe files carry only their resources. */
int start(void) {
    return 0;
}
