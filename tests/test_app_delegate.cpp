int placeholder_unused2 = 0;
