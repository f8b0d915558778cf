// The IDS editor's document operations: specifications added, removed and duplicated, IFC
// versions toggled, facets and requirements added and removed, and "Validate now", which writes
// the document, loads it as the one to validate and runs it.

import { signal } from '@preact/signals';
import type {
  Facet,
  FacetType,
  IdsDocument,
  Optionality,
  Specification,
} from '../../data/ids/types';
import { idsFileName, newIdsDocument, writeIds } from '../../data/ids/write';
import type { IdsStore } from './store';

export const EDITOR_VERSIONS = ['IFC2X3', 'IFC4', 'IFC4X3'] as const;
export type PanelMode = 'validate' | 'edit';

function blankFacet(type: FacetType): Facet {
  const empty = { kind: 'simple' as const, value: '' };
  switch (type) {
    case 'entity':
      return { type, name: { kind: 'simple', value: 'IFCWALL' } };
    case 'attribute':
      return { type, name: { kind: 'simple', value: 'Name' } };
    case 'property':
      return { type, propertySet: empty, baseName: empty };
    case 'classification':
      return { type };
    case 'material':
      return { type };
    case 'partOf':
      return { type, relation: 'IfcRelAggregates', anyRelation: false };
  }
}

function renumber(spec: Specification): Specification {
  return { ...spec, requirements: spec.requirements.map((r, i) => ({ ...r, id: `req-${i}` })) };
}

export class IdsEditor {
  readonly doc = signal<IdsDocument>(newIdsDocument());
  readonly mode = signal<PanelMode>('validate');

  constructor(private readonly now: () => Date = () => new Date()) {}

  private update(fn: (doc: IdsDocument) => IdsDocument): void {
    this.doc.value = fn(this.doc.value);
  }

  private updateSpec(index: number, fn: (s: Specification) => Specification): void {
    this.update((d) => ({
      ...d,
      specifications: d.specifications.map((s, i) => (i === index ? fn(s) : s)),
    }));
  }

  reset(): void {
    this.doc.value = newIdsDocument(this.now());
  }

  /** Edits a copy of a loaded document. */
  edit(doc: IdsDocument): void {
    this.doc.value = structuredClone(doc);
    this.mode.value = 'edit';
  }

  addSpecification(): void {
    this.update((d) => {
      const n = d.specifications.length + 1;
      const fresh = newIdsDocument(this.now()).specifications[0]!;
      return {
        ...d,
        specifications: [
          ...d.specifications,
          {
            ...fresh,
            id: `spec-${this.now().getTime().toString(36)}-${n}`,
            name: `Specification ${n}`,
          },
        ],
      };
    });
  }

  removeSpecification(index: number): void {
    this.update((d) => ({ ...d, specifications: d.specifications.filter((_, i) => i !== index) }));
  }

  /** The copy goes right after its source. */
  duplicateSpecification(index: number): void {
    this.update((d) => {
      const source = d.specifications[index];
      if (!source) return d;
      const copy: Specification = {
        ...structuredClone(source),
        id: `${source.id}-copy-${this.now().getTime().toString(36)}`,
        name: `${source.name} (copy)`,
      };
      if (copy.identifier !== undefined) copy.identifier = copy.id;
      const specs = [...d.specifications];
      specs.splice(index + 1, 0, copy);
      return { ...d, specifications: specs };
    });
  }

  /** Adds or removes a version; the last one stays. */
  toggleVersion(index: number, version: string): void {
    this.updateSpec(index, (s) => {
      if (s.ifcVersions.includes(version)) {
        if (s.ifcVersions.length === 1) return s;
        return { ...s, ifcVersions: s.ifcVersions.filter((v) => v !== version) };
      }
      const order = EDITOR_VERSIONS as readonly string[];
      return {
        ...s,
        ifcVersions: [...s.ifcVersions, version].sort(
          (a, b) => order.indexOf(a) - order.indexOf(b),
        ),
      };
    });
  }

  addApplicability(index: number, type: FacetType): void {
    this.updateSpec(index, (s) => ({
      ...s,
      applicability: { ...s.applicability, facets: [...s.applicability.facets, blankFacet(type)] },
    }));
  }

  removeApplicability(index: number, facet: number): void {
    this.updateSpec(index, (s) => ({
      ...s,
      applicability: {
        ...s.applicability,
        facets: s.applicability.facets.filter((_, i) => i !== facet),
      },
    }));
  }

  addRequirement(index: number, type: FacetType, optionality: Optionality = 'required'): void {
    this.updateSpec(index, (s) =>
      renumber({
        ...s,
        requirements: [...s.requirements, { id: '', facet: blankFacet(type), optionality }],
      }),
    );
  }

  removeRequirement(index: number, requirement: number): void {
    this.updateSpec(index, (s) =>
      renumber({ ...s, requirements: s.requirements.filter((_, i) => i !== requirement) }),
    );
  }

  /** The selected element's class as the entity filter of a specification. */
  useClass(index: number, ifcClass: string): void {
    const name = { kind: 'simple' as const, value: ifcClass.toUpperCase() };
    this.updateSpec(index, (s) => {
      const facets = [...s.applicability.facets];
      const at = facets.findIndex((f) => f.type === 'entity');
      if (at >= 0) facets[at] = { type: 'entity', name };
      else facets.unshift({ type: 'entity', name });
      return { ...s, applicability: { ...s.applicability, facets } };
    });
  }

  xml(): string {
    return writeIds(this.doc.value);
  }

  fileName(): string {
    return idsFileName(this.doc.value.info.title);
  }

  /** Writes the document, loads it for validation, switches to validating and runs when models are loaded. */
  async validateNow(store: IdsStore, modelCount: number): Promise<void> {
    const xml = this.xml();
    const loaded = await store.loadFile(this.fileName(), xml);
    if (!loaded) return;
    this.mode.value = 'validate';
    if (modelCount > 0) await store.validate();
  }
}
