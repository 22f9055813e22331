# c
! b
%p
*s

eye_direction 0 0 2
screensize 800 600
rmat
0 1 0 0
-1 0 0 0
0 0 1 0
0 0 0 1
