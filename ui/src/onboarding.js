// First-run wizard (view onboarding): new business or connection to a central node.
