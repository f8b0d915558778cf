// Shared by every test file. Preact runs effects after the next frame, with a 100 ms timer as a
// fallback; a file that ends sooner would leave that timer to fire after its document is gone.
// Waiting a little longer at the end lets the last effects run while the document still exists.

import { afterAll } from 'vitest';

afterAll(() => new Promise((resolve) => setTimeout(resolve, 150)));
