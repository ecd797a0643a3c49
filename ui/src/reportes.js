// Reports (view reportes): period figures, CSV export, stock and rotation reports.
