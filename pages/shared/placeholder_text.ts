export function placeholderText(page: string): string {
  return `Varnel ${page}`;
}
