// Configuration and terminal screens (view config).
