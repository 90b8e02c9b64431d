/* The module's link unit: everything it exports comes from the core library. */
