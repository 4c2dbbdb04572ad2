message("demo")
