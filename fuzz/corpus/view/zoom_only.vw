zoom	2
