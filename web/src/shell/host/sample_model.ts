// The sample model: its address is a build setting; by default the small house the repository
// ships, bundled with the page's assets, so that the sample opens without a network.

export const SAMPLE_FILE_NAME = 'small_house.ifc';

// A copy of the engine's test house (engine/core/tests/fixtures/small_house.ifc) among the
// page's static files.
const BUNDLED_SAMPLE = `${import.meta.env.BASE_URL ?? '/'}samples/${SAMPLE_FILE_NAME}`;

/** The configured address (VITE_QUOVIX_SAMPLE_MODEL_URL), else the bundled house. */
export function sampleModelUrl(env: Record<string, unknown> = import.meta.env): string {
  const configured = env['VITE_QUOVIX_SAMPLE_MODEL_URL'];
  return typeof configured === 'string' && configured.trim() !== ''
    ? configured.trim()
    : BUNDLED_SAMPLE;
}
