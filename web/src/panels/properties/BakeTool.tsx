// "Bake into one": an assembly of plain parts becomes one element of the chosen class.

import { useState } from 'preact/hooks';
import { currentEditStore } from '../../data/edit/edit_store';
import { t } from '../../translations';

const IFC_CLASS = /^[Ii][Ff][Cc][A-Za-z][A-Za-z0-9_]*$/;
const SPATIAL = new Set(['IFCPROJECT', 'IFCSITE', 'IFCBUILDING', 'IFCBUILDINGSTOREY']);
export const BAKE_DEFAULT_CLASS = 'IfcBuildingElementProxy';

/** An assembly with parts, none of them assemblies themselves, and not a spatial element. */
export function bakeable(id: number, ifcClass: string): boolean {
  if (SPATIAL.has(ifcClass.toUpperCase())) return false;
  const edits = currentEditStore();
  const parts = edits.assemblyParts(id);
  return parts.length > 0 && parts.every((p) => edits.assemblyParts(p).length === 0);
}

export function BakeTool(props: { id: number; onBake: (id: number, targetClass: string) => void }) {
  const [target, setTarget] = useState(BAKE_DEFAULT_CLASS);
  const valid = IFC_CLASS.test(target.trim());
  return (
    <div class="prop-bake">
      <label>
        {t('properties.bakeClass')}
        <input
          type="text"
          value={target}
          aria-invalid={!valid}
          onInput={(e) => setTarget((e.target as HTMLInputElement).value)}
        />
      </label>
      {valid ? null : <p class="prop-note">{t('properties.bakeClassInvalid')}</p>}
      <button type="button" disabled={!valid} onClick={() => props.onBake(props.id, target.trim())}>
        {t('properties.bake')}
      </button>
    </div>
  );
}
