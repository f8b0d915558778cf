// The export panel's rules for IFC5 on either side: an IFC5 file is written from one model
// only, and an IFC5 source is not written as IFC STEP.

export interface ExportRefusal {
  /** The failure code the panel carries as the error message. */
  code: 'export:ifc5-merge' | 'export:ifcx-step';
  /** The text shown to the user. */
  text: string;
  /** The reason recorded with the error. */
  reason: 'ifc5-merge' | 'ifcx-step';
}

export const IFC5_MERGE_REFUSAL: ExportRefusal = {
  code: 'export:ifc5-merge',
  text: 'IFC5 export supports one model. Choose a single model.',
  reason: 'ifc5-merge',
};

export const IFCX_STEP_REFUSAL: ExportRefusal = {
  code: 'export:ifcx-step',
  text: 'An IFC5 source cannot currently be exported as IFC STEP.',
  reason: 'ifcx-step',
};

/** The panel's schema name of a model's schema version. */
export function panelSchemaOf(schemaVersion: string): 'IFC2X3' | 'IFC4' | 'IFC4X3' | 'IFC5' {
  const v = schemaVersion.toUpperCase();
  if (v.startsWith('IFC2X3')) return 'IFC2X3';
  if (v.startsWith('IFC4X3')) return 'IFC4X3';
  if (v.startsWith('IFC5')) return 'IFC5';
  return 'IFC4';
}

/**
 * Why the IFC route refuses these candidates for `target` ("" keeps each model's schema), or
 * null when it may go on: IFC5 takes exactly one model, and an IFC5 (IFCX) candidate can only
 * be written as IFC5.
 */
export function ifcxRouteRefusal(
  target: string,
  candidates: readonly { schemaVersion: string }[],
): ExportRefusal | null {
  if (target === 'IFC5') return candidates.length > 1 ? IFC5_MERGE_REFUSAL : null;
  if (candidates.some((c) => panelSchemaOf(c.schemaVersion) === 'IFC5')) return IFCX_STEP_REFUSAL;
  return null;
}
