# The engine's window, managers and staged sample content, in process: the intro video's frames
# on the screen and its end, a damaged image in the sample scene, and map loads with the reloads
# between them.
quill_add_tests(render/texture/engine LIBS quill_system ENGINE STAGED)
