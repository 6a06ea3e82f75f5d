/* Returns zero and uses no data or other function. */
int zt_pic_probe(void) { return 0; }
