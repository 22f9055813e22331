translate 1 2 3
rmat
1 0 0 0
0 1 0 0
