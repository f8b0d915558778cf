// The assembly tools of the properties panel: a part moves up a level, an assembly explodes or is
// baked into one element, and a multi-selection combines into a new assembly. Every change goes
// through the edit store and lives in the overlay until exported.

import { useState } from 'preact/hooks';
import type { EditStore } from '../../data/edit_store';
import { selectionStore } from '../../data/stores/selection';
import { t, tf } from '../../translations';
import { isIfcClassName } from './edit_values';

const SPATIAL = new Set(['IFCPROJECT', 'IFCSITE', 'IFCBUILDING', 'IFCBUILDINGSTOREY']);
export const BAKE_DEFAULT_CLASS = 'IfcBuildingElementProxy';

/** An assembly with parts, none of them assemblies themselves, and not a spatial element. */
export function bakeable(edits: EditStore, id: number, ifcClass: string): boolean {
  if (SPATIAL.has(ifcClass.toUpperCase())) return false;
  const parts = edits.assemblyParts(id);
  return parts.length > 0 && parts.every((p) => edits.assemblyParts(p).length === 0);
}

export interface AssemblyToolsProps {
  id: number;
  ifcClass: string;
  /** The assembly the element is a part of, when it is one. */
  partOf: { id: number; name: string; class: string } | null;
  edits: EditStore;
  onBake?: ((id: number, targetClass: string) => void) | undefined;
}

export function AssemblyTools(props: AssemblyToolsProps) {
  const { edits, id } = props;
  const [target, setTarget] = useState(BAKE_DEFAULT_CLASS);
  const parts = edits.assemblyParts(id);
  const valid = isIfcClassName(target.trim());
  const parentName = props.partOf ? props.partOf.name || props.partOf.class : '';
  return (
    <div class="prop-assembly">
      {props.partOf ? (
        <button type="button" onClick={() => edits.promoteChild(id)}>
          {tf('properties.moveUp', { name: parentName })}
        </button>
      ) : null}
      {parts.length > 0 ? (
        <button
          type="button"
          onClick={() => {
            if (edits.explodeAssembly(id)) selectionStore.clear();
          }}
        >
          {t('properties.explode')}
        </button>
      ) : null}
      {props.onBake && bakeable(edits, id, props.ifcClass) ? (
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
          <button type="button" disabled={!valid} onClick={() => props.onBake?.(id, target.trim())}>
            {t('properties.bake')}
          </button>
        </div>
      ) : null}
    </div>
  );
}

/** "Combine the selected elements into a new assembly", for a multi-selection of one model. */
export function CombineTool(props: { ids: readonly number[]; edits: EditStore }) {
  if (props.ids.length < 2) return null;
  return (
    <button
      type="button"
      class="prop-combine"
      onClick={() => {
        const made = props.edits.combineIntoAssembly(props.ids);
        if (made !== null) selectionStore.select(made);
      }}
    >
      {t('properties.combine')}
    </button>
  );
}

/** "Assign material": one of the model's material definitions for the element. */
export function AssignMaterial(props: { id: number; modelId: string; edits: EditStore }) {
  const choices = props.edits.assignableMaterials(props.modelId);
  if (choices.length === 0) return null;
  const current = props.edits.assignedMaterialDef(props.id);
  return (
    <label class="prop-assign-material">
      {t('properties.assignMaterial')}
      <select
        value={current === null ? '' : String(current)}
        onChange={(e) => {
          const v = (e.target as HTMLSelectElement).value;
          if (v !== '') props.edits.assignMaterial(props.id, Number(v));
        }}
      >
        <option value="">—</option>
        {choices.map((c) => (
          <option key={c.id} value={String(c.id)}>
            {c.label}
          </option>
        ))}
      </select>
    </label>
  );
}
