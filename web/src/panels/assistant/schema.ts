// JSON schemas of tool arguments. The catalogue writes type names in upper case (the form one
// assistant service wants); hosts register the lower-case form the control protocol's clients read.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** A copy with every text member named "type" lower-cased, at every depth. */
export function lowerSchema(value: Json): Json {
  if (Array.isArray(value)) return value.map(lowerSchema);
  if (value !== null && typeof value === 'object') {
    const out: { [key: string]: Json } = {};
    for (const [key, member] of Object.entries(value)) {
      out[key] =
        key === 'type' && typeof member === 'string' ? member.toLowerCase() : lowerSchema(member);
    }
    return out;
  }
  return value;
}
