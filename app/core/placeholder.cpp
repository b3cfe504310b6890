// Replaced by the wizard's core sources.
