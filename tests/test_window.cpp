// Defines a single integer set to zero and contains no tests.
int placeholder_unused = 0;
