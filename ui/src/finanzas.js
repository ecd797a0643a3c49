// Finance (view finanzas): accounts, movements, transfers, categories and the summary.
