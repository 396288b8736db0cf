"""gorvel: anti-aliased coverage masks for numpy arrays."""
