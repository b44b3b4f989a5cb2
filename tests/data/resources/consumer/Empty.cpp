// A library whose only content is its resources.
