#include "shell/placeholder_page.hpp"

namespace tarvelin {

std::string_view placeholder_page_html() {
  return R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tarvelin</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; flex-direction: column; align-items: center; justify-content: center;
    background: linear-gradient(135deg, #1f3b73 0%, #2f7d8c 100%);
    color: #f4f7fb; font-family: sans-serif;
  }
  h1 { font-size: 56px; margin: 0 0 12px; letter-spacing: 1px; }
  p { font-size: 18px; margin: 4px; opacity: 0.9; }
  .badge { margin-top: 28px; padding: 8px 18px; border-radius: 18px; background: rgba(255,255,255,0.16); }
</style>
</head>
<body>
  <h1>Tarvelin</h1>
  <p>A desktop toolbox for wearables that run the Vela system</p>
  <p class="badge">Starting up</p>
</body>
</html>
)html";
}

}  // namespace tarvelin
