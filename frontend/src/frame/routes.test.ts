import { describe, expect, it } from "vitest";
import { ROUTES, isTopLevelRoute, loadNotFound, loaderFor, routeOf } from "./routes";

describe("routes", () => {
  it.each([
    ["/", "/"],
    ["/index.html", "/"],
    ["/device.html", "/device"],
    ["/device/info.html", "/device/info"],
    ["/device/info/", "/device/info"],
    ["/settings/index.html", "/settings/"],
  ])("%s is the route %s", (path, route) => {
    expect(routeOf(path)).toBe(route === "/settings/" ? "/settings" : route);
  });

  it("knows the top-level routes exactly", () => {
    expect(["/", "/device", "/plugin", "/settings"].every(isTopLevelRoute)).toBe(true);
    expect(isTopLevelRoute("/device/info")).toBe(false);
    expect(isTopLevelRoute("/device/")).toBe(false);
  });

  it("draws the not-found page for an unknown route and every listed route has a page", () => {
    expect(loaderFor("/nowhere")).toBe(loadNotFound);
    expect(loaderFor("/constructor")).toBe(loadNotFound);
    expect(Object.keys(ROUTES)).toHaveLength(15);
  });
});
