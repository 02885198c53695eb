0x2
1 2

0 0 1 junk
nan inf -inf