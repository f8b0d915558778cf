// The front end's benchmarks: `npm run bench`. They print `name: value` lines and assert nothing
// about speed; the unit tests' config with only the bench files included.
import base from '../vite.config';

export default {
  ...base,
  test: {
    ...base.test,
    include: ['bench/**/*.bench.ts', 'bench/**/*.bench.tsx'],
    testTimeout: 120_000,
  },
};
