import { afterEach, beforeEach, expect, it } from "vitest";

import { countChallenge, nameChallenge, sumChallenge } from "./challenges";
import { resetLanguageForTests, setLanguage, startLanguage } from "./languages";

beforeEach(() => startLanguage({ navigator: { language: "en" } }));
afterEach(() => resetLanguageForTests());

it.each([
  ["db", "Type the name of the database that will be deleted:"],
  ["coll", "Type the name of the collection that will be deleted:"],
  ["index", "Type the name of the index that will be deleted:"],
] as const)("asks for the %s name and expects it exactly", (kind, question) => {
  expect(nameChallenge(kind, "sales 2024")).toEqual({ question, answer: "sales 2024" });
});

it("asks for the exact number of documents", () => {
  expect(countChallenge(1234)).toEqual({
    question: "How many documents will be deleted? Type the exact number:",
    answer: "1234",
  });
});

it("asks for a sum of two numbers from 2 to 19", () => {
  const draws = [0, 0.999999];
  expect(sumChallenge(() => draws.shift() ?? 0)).toEqual({ question: "To confirm, what is 2 + 19?", answer: "21" });
  for (let i = 0; i < 200; i++) {
    const { question, answer } = sumChallenge();
    const [, a, b] = /what is (\d+) \+ (\d+)\?/.exec(question) ?? [];
    expect(Number(a)).toBeGreaterThanOrEqual(2);
    expect(Number(b)).toBeLessThanOrEqual(19);
    expect(Number(answer)).toBe(Number(a) + Number(b));
  }
});

it("asks in the current language", () => {
  setLanguage("pt");
  expect(nameChallenge("coll", "c").question).toBe("Digite o nome da coleção que será excluída:");
});
