// Keeps an object library valid while its area has no units yet.
