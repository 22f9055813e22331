screensize	600 600
eye_direction	0 0 1
reference_point	0 0 0
focal_distance	2.41421
view_angle	45
znear_ratio	0.1
zfar_ratio	10
aspect	1
zoom	1
translate	0 0 0
rmat
1 0 0 0
0 1 0 0
0 0 1 0
0 0 0 1
mmat
1 0 0 0
0 1 0 0
0 0 1 0
0 0 0 1
pmat
2.41421 0 0 0
0 2.41421 0 0
0 0 -1.0202 -0.48772
0 0 -1 0
