// Exported functions and the library life cycle arrive with the registry.
